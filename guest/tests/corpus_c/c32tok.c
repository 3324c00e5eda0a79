/* output: C32TOK.BIN passes: 10 */
/* A tokenizer and expression evaluator over generated source text. */
typedef unsigned int u32;
typedef unsigned char u8;

static u32 seed = 2463534242u;
static u32 rnd(void) { seed ^= seed << 13; seed ^= seed >> 17; seed ^= seed << 5; return seed; }

#define TEXT ((char *)0x20000)
#define TEXTMAX 24000
enum { T_END, T_ID, T_NUM, T_STR, T_OP, T_LP, T_RP, T_SEMI, T_ASSIGN };
struct token { u8 kind; u8 op; unsigned short len; int val; };
/* Tokens start 65536 bytes after TEXT, well beyond TEXTMAX. The op field is set only for T_OP; val
   holds a name's hash, a number's value or a string's character sum. */
#define TOKS ((struct token *)0x30000)
/* pos is the one cursor of the parser: c_pass, primary and binary all advance it, and none of them
   moves it back. */
static int text_len, ntok, pos;
struct sym { u32 hash; int val; };
static struct sym syms[256];

static char *put(char *p, const char *s) { while (*s) *p++ = *s++; return p; }
static char *gen_ident(char *p) {
    static const char *names[] = {"alpha", "beta", "x", "y", "count", "total", "idx", "tmp", "q", "zeta_9"};
    p = put(p, names[rnd() % 10]);
    if (rnd() & 1) *p++ = '0' + rnd() % 10;
    return p;
}
static char *gen_num(char *p) {
    u32 v = rnd() % 5000;
    /* About one number in eight is hex, with four digits and leading zeros kept: 300 becomes
       0x012c. */
    if ((rnd() & 7) == 0) {
        p = put(p, "0x");
        for (int s = 12; s >= 0; s -= 4) *p++ = "0123456789abcdef"[(v >> s) & 15];
    } else {
        char b[12]; int n = 0;
        do { b[n++] = '0' + v % 10; v /= 10; } while (v);
        while (n) *p++ = b[--n];
    }
    return p;
}
static char *gen_expr(char *p, int depth) {
    int terms = 1 + rnd() % 4;
    for (int i = 0; i < terms; i++) {
        if (i) { *p++ = ' '; *p++ = "+-*/%&|^<>"[rnd() % 10]; *p++ = ' '; }
        u32 r = rnd() % 8;
        /* Brackets are opened only at depth 3 or less, so the recursion ends at depth 4, where a
           term is a name or a plain number. */
        if (r < 3) p = gen_ident(p);
        else if (r < 6 || depth > 3) p = gen_num(p);
        else if (r == 6) { *p++ = '-'; p = gen_num(p); }
        else { *p++ = '('; p = gen_expr(p, depth + 1); *p++ = ')'; }
    }
    return p;
}
void c_setup(void) {
    char *p = TEXT;
    while (p - TEXT < TEXTMAX - 200) {
        u32 r = rnd() % 10;
        if (r == 0) { p = put(p, "# note "); p = gen_ident(p); *p++ = '\n'; }
        else if (r == 1) { p = gen_ident(p); p = put(p, " = \"s\\\"tr "); p = gen_num(p); p = put(p, "\";\n"); }
        else { p = gen_ident(p); p = put(p, "\t= "); p = gen_expr(p, 0); p = put(p, ";\n"); }
    }
    *p = 0;
    /* The length leaves out the terminating zero, so the random change in c_pass cannot hit it. */
    text_len = p - TEXT;
}

static void tokenize(void) {
    const u8 *s = (const u8 *)TEXT;
    struct token *t = TOKS;
    for (;;) {
        const u8 *b = s;
        u32 h;
        int v;
        /* Cases that end in continue have already moved s past their text. Those that end in break
           share the one-character step below the switch. */
        switch (*s) {
        case 0: t->kind = T_END; ntok = t - TOKS; return;
        case ' ': case '\t': case '\n': case '\r': s++; continue;
        case '#': while (*s && *s != '\n') s++; continue;
        case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'g': case 'h': case 'i':
        case 'j': case 'k': case 'l': case 'm': case 'n': case 'o': case 'p': case 'q': case 'r':
        case 's': case 't': case 'u': case 'v': case 'w': case 'x': case 'y': case 'z': case '_':
            /* FNV-1a hash of the name. The token keeps this hash and not the spelling, and lookup
               works from it alone. */
            h = 2166136261u;
            while ((*s >= 'a' && *s <= 'z') || (*s >= '0' && *s <= '9') || *s == '_') { h = (h ^ *s) * 16777619u; s++; }
            t->kind = T_ID; t->val = h; t->len = s - b; t++; continue;
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
            v = 0;
            /* 0x012c gives 300 with length 6. If c_pass has changed the leading 0 to 5, the same
               text reads as the number 5 followed by the name x012c. */
            if (s[0] == '0' && s[1] == 'x') {
                s += 2;
                for (;;) {
                    int c = *s;
                    if (c >= '0' && c <= '9') v = v * 16 + c - '0';
                    else if (c >= 'a' && c <= 'f') v = v * 16 + c - 'a' + 10;
                    else break;
                    s++;
                }
            } else
                while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
            t->kind = T_NUM; t->val = v; t->len = s - b; t++; continue;
        case '"':
            s++; h = 0;
            /* A backslash is stepped over and the character after it is taken as it is, so an
               escaped quote does not end the string. The loop looks only for the closing quote, so
               every string in the text must have one. The string "s\"tr 7" gives the sum 466 and
               length 9. */
            while (*s != '"') { if (*s == '\\') s++; h += (signed char)*s; s++; }
            s++;
            t->kind = T_STR; t->val = h; t->len = s - b; t++; continue;
        case '(': t->kind = T_LP; break;
        case ')': t->kind = T_RP; break;
        case ';': t->kind = T_SEMI; break;
        case '=': t->kind = T_ASSIGN; break;
        default: t->kind = T_OP; t->op = *s; break;
        }
        t->len = 1; s++; t++;
    }
}

/* Open addressing with linear probing; hash 0 marks a free slot. The search ends only at a match
   or a free slot, so the table must never fill: the generator makes at most 110 spellings. An
   unknown name claims the free slot, and its value is then the slot number set by c_pass. */
static int *lookup(u32 h) {
    u32 i = (h ^ (h >> 8)) & 255;
    while (syms[i].hash && syms[i].hash != h) i = (i + 1) & 255;
    syms[i].hash = h;
    return &syms[i].val;
}
static int expr(void);
static int primary(void) {
    struct token *t = &TOKS[pos++];
    switch (t->kind) {
    case T_NUM: return t->val;
    case T_ID: return *lookup(t->val);
    /* The token after the inner expression is taken to be the closing bracket and skipped without
       a look at its kind. */
    case T_LP: { int v = expr(); pos++; return v; }
    case T_OP: if (t->op == '-') return -primary(); return primary();
    default: return 0;
    }
}
static int prec(int op) {
    switch (op) { case '*': case '/': case '%': return 5; case '+': case '-': return 4;
    case '<': case '>': return 3; case '&': return 2; case '^': return 1; case '|': return 0; }
    /* A negative rank is below any minp, so an unknown operator ends the expression. */
    return -1;
}
/* Precedence climbing: the right side takes only operators that bind tighter than this one, which
   makes equal ranks group to the left. For 8 - 3 - 2, binary(5) returns just 3, l becomes 5, and
   the loop then subtracts 2 to give 3. */
static int binary(int minp) {
    int l = primary();
    for (;;) {
        struct token *t = &TOKS[pos];
        if (t->kind != T_OP) return l;
        int p = prec(t->op);
        if (p < minp) return l;
        pos++;
        int r = binary(p + 1);
        switch (t->op) {
        case '+': l += r; break; case '-': l -= r; break; case '*': l *= r; break;
        /* Divisors of 0 and -1 never reach the divide instruction, which would trap on 0 and on
           INT_MIN / -1. So 7 / 0 gives 7 and 7 % 0 gives 0. */
        case '/': l = r == -1 ? -l : r ? l / r : l; break; case '%': l = r && r != -1 ? l % r : 0; break;
        case '<': l = l < r; break; case '>': l = l > r; break;
        case '&': l &= r; break; case '^': l ^= r; break; case '|': l |= r; break;
        }
    }
}
static int expr(void) { return binary(0); }

u32 c_pass(void) {
    tokenize();
    for (int i = 0; i < 256; i++) syms[i].hash = 0, syms[i].val = i;
    pos = 0;
    u32 sum = ntok;
    while (TOKS[pos].kind != T_END) {
        struct token *t = &TOKS[pos];
        /* Looking one token ahead stays inside the array, because the list ends with T_END.
           Whatever does not start an assignment, such as a semicolon, is skipped one token at a
           time. */
        if (t->kind == T_ID && TOKS[pos + 1].kind == T_ASSIGN) {
            pos += 2;
            int v;
            /* The value is worked out before the target is stored, so a name used on its own right
               side still reads its old value. */
            if (TOKS[pos].kind == T_STR) v = TOKS[pos++].val; else v = expr();
            *lookup(t->val) = v;
            sum = sum * 31 + v;
        } else pos++;
    }
    /* Mutate the text a little so every pass differs. */
    char *m = &TEXT[rnd() % text_len];
    /* Only a digit is replaced, and by a digit, so quotes, brackets and operators stay in place. */
    if (*m >= '0' && *m <= '9') *m = '0' + rnd() % 10;
    return sum;
}
