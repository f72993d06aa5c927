"""Small helpers that put numbers and positions into messages."""


def count(n, noun, plural=None):
    """'1 marker', '3 markers'."""
    return f"{n} {noun if n == 1 else (plural or noun + 's')}"


def listing(values, limit=6):
    """'4, 9, 12', or '4, 9, 12, 15, 20, 31, ...' beyond `limit` items."""
    values = [str(v) for v in values]
    shown = ", ".join(values[:limit])
    return shown + (", ..." if len(values) > limit else "")


def markers(indices, columns=None, limit=6):
    """'3 markers (4, 9, 12)'; with DataFrame columns their labels too:
    "2 markers (4 'rs12', 9 'rs40')"."""
    shown = [marker(k, columns) for k in indices]
    return f"{count(len(indices), 'marker')} ({listing(shown, limit)})"


def marker(k, columns=None):
    """'4', or with DataFrame columns "4 'rs12'"."""
    k = int(k)
    return str(k) if columns is None else f"{k} {columns[k]!r}"


def verb(n, singular, plural):
    """The verb agreeing with a count: verb(1, 'has', 'have') == 'has'."""
    return singular if n == 1 else plural


def gigabytes(n_bytes):
    return f"{n_bytes / 1e9:,.1f} GB"
