#!/usr/bin/env bash
# Reading VCF and BCF files: the decode rate of the data layer's VCF source
# against `bcftools query -f '[%GT]'` to /dev/null on the same files, and a
# 500-gene scan from an indexed BCF against the same scan from the .bed it was
# made from. Prints figures; asserts nothing about time.
#
#   bench/vcf/run.sh [build-dir] [samples] [markers]    (default build-bench 2000 50000)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-bench}"
n="${2:-2000}"
m="${3:-50000}"
scripts/install-deps.sh bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALVO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target talvo_vcf_bench >/dev/null
bench="$(find "$build" -type f -name talvo_vcf_bench -perm -u+x | head -n 1)"

work="$build/vcf-bench"
mkdir -p "$work"
data="$work/syn-$n-$m"
if [ ! -s "$data.bcf.csi" ]; then
  echo "== making $n samples x $m markers (plink2 --dummy, 1% missing), as .bed, bgzipped VCF and BCF"
  plink2 --dummy "$n" "$m" 0.01 --make-bed --out "$data" >/dev/null
  # two chromosomes, a marker every 37 bp
  awk -v half=$((m / 2)) 'BEGIN { OFS = "\t" } { $1 = NR <= half ? 1 : 2; $4 = 10000 + 37 * NR; print }' \
    "$data.bim" >"$data.bim.new" && mv "$data.bim.new" "$data.bim"
  plink2 --bfile "$data" --export vcf bgz id-paste=iid --out "$data" >/dev/null
  bcftools view -Ob -o "$data.bcf" "$data.vcf.gz"
  bcftools index -f "$data.vcf.gz"
  bcftools index -f "$data.bcf"
fi

echo "== decode rate (million genotypes per second)"
for f in "$data.bcf" "$data.vcf.gz"; do
  "$bench" decode "$f"
  start=$(date +%s.%N)
  bcftools query -f '[%GT]' "$f" >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v g=$((n * m)) -v f="$f" \
    'BEGIN { printf "%s: bcftools query -f [%%GT] > /dev/null %.3f s = %.1f M genotypes/s\n", f, e - s, g / (e - s) / 1e6 }'
done

echo "== scan over genes"
"$bench" scan "$data.bcf" "$data" 500 50
