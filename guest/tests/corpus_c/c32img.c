/* output: C32IMG.BIN passes: 10 */
/* An image filter and small matrix kernels: a 3x3 blur, Sobel edges with
   clamping, a histogram, thresholds counted with comparisons, and an
   integer matrix product. */
typedef unsigned int u32;
typedef unsigned char u8;
#define W 128
#define H 96
/* Each plane takes 128 * 96 = 12288 (0x3000) bytes, so planes 0x4000 apart do not overlap. A
   larger W or H must keep this. */
#define SRC ((u8 *)0x20000)
#define DST ((u8 *)0x24000)
#define EDGE ((u8 *)0x28000)
static int A[16][16], B[16][16], C[16][16];
static u32 hist[256];
static u32 seed = 1234567u;
static u32 rnd(void) { seed ^= seed << 13; seed ^= seed >> 17; seed ^= seed << 5; return seed; }

void c_setup(void) {
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) SRC[y * W + x] = (u8)((x * y) ^ (rnd() & 63));
    /* Entries lie between -100 and 99. */
    for (int i = 0; i < 16; i++)
        for (int j = 0; j < 16; j++) { A[i][j] = (int)(rnd() % 200) - 100; B[i][j] = (int)(rnd() % 200) - 100; }
}
static inline int clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
u32 c_pass(void) {
    for (int y = 1; y < H - 1; y++)
        for (int x = 1; x < W - 1; x++) {
            const u8 *p = &SRC[y * W + x];
            /* The weights add up to 16, so the shift by 4 brings the sum back to a byte: nine
               pixels of 255 give 4080 >> 4 = 255. */
            int s = p[-W - 1] + 2 * p[-W] + p[-W + 1] + 2 * p[-1] + 4 * p[0] + 2 * p[1] + p[W - 1] + 2 * p[W] + p[W + 1];
            DST[y * W + x] = s >> 4;
        }
    u32 count = 0;
    for (int y = 1; y < H - 1; y++)
        for (int x = 1; x < W - 1; x++) {
            const u8 *p = &DST[y * W + x];
            int gx = -p[-W - 1] + p[-W + 1] - 2 * p[-1] + 2 * p[1] - p[W - 1] + p[W + 1];
            int gy = -p[-W - 1] - 2 * p[-W] - p[-W + 1] + p[W - 1] + 2 * p[W] + p[W + 1];
            /* The two magnitudes can add up to far more than 255. The clamp keeps the stored byte
               from wrapping, since it later indexes hist. */
            int m = clamp((gx < 0 ? -gx : gx) + (gy < 0 ? -gy : gy));
            EDGE[y * W + x] = m;
            count += (m > 40) + (m > 120) + (gx > gy);
        }
    for (int i = 0; i < 256; i++) hist[i] = 0;
    for (int i = 0; i < W * H; i++) hist[EDGE[i]]++;
    u32 sum = count;
    /* Multiplying at each step makes the result depend on which bin holds a count, not just on the
       total. */
    for (int i = 0; i < 256; i++) sum = sum * 3 + hist[i];
    for (int i = 0; i < 16; i++)
        for (int j = 0; j < 16; j++) {
            int s = 0;
            for (int k = 0; k < 16; k++) s += A[i][k] * B[k][j];
            C[i][j] = s;
        }
    /* A is overwritten only once the whole product is done, because every element of a row of C
       reads that full row of A. The shifted result is the next pass's input. */
    for (int i = 0; i < 16; i++)
        for (int j = 0; j < 16; j++) { sum += C[i][j] ^ (i * 16 + j); A[i][j] = (C[i][j] >> 9) + (j - i); }
    SRC[rnd() % (W * H)] ^= 0x55;
    return sum;
}
