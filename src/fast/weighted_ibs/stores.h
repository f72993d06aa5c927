// Stores of the weighted IBS fast path: each finished tile into the kernel
// matrix, in runs along kernel rows that continue from tile to tile. Part of
// body.h, included by it after the workspace and tile types; the line size
// and the streaming threshold are those of tiles/tile_store.h.

// ---- stores ----
//
// Each pair value goes to (i, j) and (j, i), both sides written along kernel
// rows: the (j, i) side is transposed through registers four by four. The
// kernel rows of block J receive their columns in order, tile after tile, so
// their runs continue: a run's last, partial line is staged and completed by
// the next tile. The (i, j) side is a run of its own, whose partial end
// lines share their cache lines with runs written at other times. With
// streaming, whole lines go out with non-temporal stores, which do not read
// the line first, and run() fences them before it returns.

// Fewer than kLine values, with at most three branches and no copy loop
// (which the compiler could turn into a library call).
TALVO_INLINE void copy_few(double* dst, const double* src, int count) {
    if (count & 4) {
        vd_store(dst, vd_load(src));
        dst += 4;
        src += 4;
    }
    if (count & 2) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst += 2;
        src += 2;
    }
    if (count & 1) dst[0] = src[0];
}

TALVO_INLINE void put_line(double* line, const double* src, bool streaming) {
    if (streaming) {
        vd_stream(line, vd_load(src));
        vd_stream(line + 4, vd_load(src + 4));
    } else {
        vd_store(line, vd_load(src));
        vd_store(line + 4, vd_load(src + 4));
    }
}

// Whole lines from `line` on, then the rest (< kLine) left in `src + c`.
TALVO_INLINE int put_lines(double* line, const double* src, int count, bool streaming) {
    int c = 0;
    for (; c + kLine <= count; c += kLine) put_line(line + c, src + c, streaming);
    return c;
}

TALVO_TARGET void stream_flush(RowStream& s) {
    if (s.line != nullptr) copy_few(s.line + s.from, s.stage + s.from, s.fill - s.from);
    s.line = nullptr;
}

TALVO_TARGET void stream_append(RowStream& s, double* dst, const double* src, int count, bool streaming) {
    if (s.line == nullptr || dst != s.line + s.fill) {
        stream_flush(s);
        s.line = line_start(dst);
        s.from = s.fill = static_cast<int>(dst - s.line);
    }
    int c = 0;
    if (s.fill > 0) {  // complete the staged line first
        c = kLine - s.fill < count ? kLine - s.fill : count;
        copy_few(s.stage + s.fill, src, c);
        s.fill += c;
        if (s.fill < kLine) return;
        if (s.from == 0)
            put_line(s.line, s.stage, streaming);
        else
            copy_few(s.line + s.from, s.stage + s.from, kLine - s.from);
        s.line += kLine;
    }
    const int whole = put_lines(s.line, src + c, count - c, streaming);
    s.line += whole;
    c += whole;
    s.from = 0;
    s.fill = count - c;
    copy_few(s.stage, src + c, s.fill);
}

// A run written once: whole lines put, the partial ends stored.
TALVO_TARGET void put_run(double* dst, const double* src, int count, bool streaming) {
    double* line = line_start(dst);
    int c = 0;
    if (line != dst) {
        c = static_cast<int>(line + kLine - dst);
        if (c > count) c = count;
        copy_few(dst, src, c);
        line += kLine;
    }
    c += put_lines(line, src + c, count - c, streaming);
    copy_few(dst + c, src + c, count - c);
}

TALVO_TARGET void store_tile(Workspace& ws, const Tile& t, const KernelCall& base) {
    double* kernel = base.kernel;
    if (t.diagonal) {
        for (int a = 0; a < t.tj; ++a) {
            for (int b = 0; b < a; ++b) ws.acc[a][b] = ws.acc[b][a];
            ws.acc[a][a] = 1.0;
        }
        for (int r = 0; r < t.tj; ++r)
            stream_append(ws.streams[r], kernel + base.index(t.j0 + r, t.j0), ws.acc[r], t.tj, ws.streaming);
        return;
    }
    for (int r = 0; r < t.ti; ++r)
        put_run(kernel + base.index(t.i0 + r, t.j0), ws.row_values[r], t.tj, ws.streaming);
    for (int c = 0; c < t.tj; c += 4) {
        int r = 0;
        for (; r + 4 <= t.ti; r += 4) {
            VD a = vd_load(ws.row_values[r] + c), b = vd_load(ws.row_values[r + 1] + c);
            VD d = vd_load(ws.row_values[r + 2] + c), e = vd_load(ws.row_values[r + 3] + c);
            vd_transpose(a, b, d, e);
            vd_store(&ws.mirror[0][r], a);
            vd_store(&ws.mirror[1][r], b);
            vd_store(&ws.mirror[2][r], d);
            vd_store(&ws.mirror[3][r], e);
        }
        for (; r < t.ti; ++r)
            for (int x = 0; x < 4; ++x) ws.mirror[x][r] = ws.row_values[r][c + x];
        for (int x = 0; x < 4 && c + x < t.tj; ++x)
            stream_append(ws.streams[c + x], kernel + base.index(t.j0 + c + x, t.i0), ws.mirror[x], t.ti,
                          ws.streaming);
    }
}
