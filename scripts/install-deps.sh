#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the main job need.
# As root it runs apt-get; otherwise it prints the exact command to run.
#
#   scripts/install-deps.sh [group...]     groups: build test main bench (default: build test main)
set -euo pipefail

declare -A GROUP=(
  [build]="cmake g++ make pkg-config libhts-dev zlib1g-dev libbz2-dev liblzma-dev"
  [test]="googletest libgtest-dev clang libclang-rt-14-dev r-base-core r-base-dev r-cran-testthat r-bioc-snpstats r-cran-future r-cran-future.apply r-cran-progressr python3 python3-numpy python3-pytest python3-pandas python3-pip python3-venv python3-setuptools python3-wheel python3-build python3-dask python3-distributed python3-tqdm abigail-tools plink1.9 plink2 bcftools tabix binutils pkg-config devscripts llvm"
  [main]="r-base-core r-base-dev r-cran-future r-cran-future.apply r-cran-progressr"
  [bench]="cmake g++ make pkg-config libhts-dev plink1.9 plink2 bcftools python3 python3-numpy libopenblas0-pthread python3-pandas python3-dask python3-distributed"
)
groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(build test main)

wanted=()
for g in "${groups[@]}"; do
  for p in ${GROUP[$g]}; do wanted+=("$p"); done
done

missing=()
for p in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "== installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "talvo needs these Debian packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
