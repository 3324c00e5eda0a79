/* output: C32TREE.BIN passes: 10 cflags: -fno-omit-frame-pointer */
/* A binary search tree, a sorted linked list and a pointer sort with a
   comparator called through a pointer, over a pool of structs. */
typedef unsigned int u32;
static u32 seed = 88172645u;
static u32 rnd(void) { seed ^= seed << 13; seed ^= seed >> 17; seed ^= seed << 5; return seed; }

/* A node can be in the tree and the list at once: next belongs to the list, the other three links
   to the tree. The tag has no terminating zero. */
struct node { struct node *left, *right, *parent; u32 key; int count; struct node *next; char tag[8]; };
#define POOL ((struct node *)0x20000)
#define NNODES 3000
#define PTRS ((struct node **)0x60000)
static int used;
static struct node *root, *list;

void c_setup(void) {}

static struct node *alloc(u32 key) {
    struct node *n = &POOL[used++];
    n->left = n->right = n->parent = n->next = 0;
    n->key = key; n->count = 1;
    /* Each letter takes four bits at steps of three, so neighbours share a bit. Key 9 gives j, b,
       then six times a. */
    for (int i = 0; i < 8; i++) n->tag[i] = 'a' + ((key >> (i * 3)) & 15);
    return n;
}
/* Returns the subtree's root for the caller to link back in. A repeated key only raises count and
   takes no new node. */
static struct node *insert(struct node *t, struct node *parent, u32 key) {
    if (!t) { struct node *n = alloc(key); n->parent = parent; return n; }
    if (key < t->key) t->left = insert(t->left, t, key);
    else if (key > t->key) t->right = insert(t->right, t, key);
    else t->count++;
    return t;
}
static struct node *find(struct node *t, u32 key) {
    while (t && t->key != key) t = key < t->key ? t->left : t->right;
    return t;
}
static struct node *minimum(struct node *t) { while (t->left) t = t->left; return t; }
/* Without a right child, the next key is the first ancestor reached from its left side. After the
   largest key this is null, which ends the loop in c_pass. */
static struct node *successor(struct node *t) {
    if (t->right) return minimum(t->right);
    struct node *p = t->parent;
    while (p && t == p->right) { t = p; p = p->parent; }
    return p;
}
/* An empty link yields its depth, so the tree's shape enters the sum: a lone root with key 5 and
   count 1 gives 1 * 3 + 5 + 1 + 1 = 10. */
static u32 walk(const struct node *t, int depth) {
    if (!t) return depth;
    return walk(t->left, depth + 1) * 3 + t->key + t->count + walk(t->right, depth + 1);
}
static void list_insert(struct node *n) {
    /* pp points at the link to change, so inserting at the head needs no special case. */
    struct node **pp = &list;
    while (*pp && (*pp)->count * 1000 + ((*pp)->key & 1023) < n->count * 1000 + (n->key & 1023)) pp = &(*pp)->next;
    n->next = *pp;
    *pp = n;
}
static int by_tag(const struct node *a, const struct node *b) {
    for (int i = 0; i < 8; i++)
        if (a->tag[i] != b->tag[i]) return (unsigned char)a->tag[i] - (unsigned char)b->tag[i];
    return (a->key > b->key) - (a->key < b->key);
}
/* Comparing instead of subtracting keeps the sign right for unsigned keys. */
static int by_key(const struct node *a, const struct node *b) { return (a->key > b->key) - (a->key < b->key); }
static void sort(struct node **v, int n, int (*cmp)(const struct node *, const struct node *)) {
    /* Insertion sort below 12, else quicksort on the middle element. */
    while (n > 12) {
        struct node *pivot = v[n / 2];
        int i = 0, j = n - 1;
        while (i <= j) {
            while (cmp(v[i], pivot) < 0) i++;
            while (cmp(v[j], pivot) > 0) j--;
            if (i <= j) { struct node *t = v[i]; v[i] = v[j]; v[j] = t; i++; j--; }
        }
        /* Recursing into the smaller part and looping on the larger keeps the stack shallow. With
           n = 20, j = 6 and i = 8, it recurses on 7 items and goes on with 12, which the insertion
           sort finishes. */
        if (j + 1 < n - i) { sort(v, j + 1, cmp); v += i; n -= i; }
        else { sort(v + i, n - i, cmp); n = j + 1; }
    }
    for (int i = 1; i < n; i++) {
        struct node *x = v[i];
        int j = i;
        while (j > 0 && cmp(v[j - 1], x) > 0) { v[j] = v[j - 1]; j--; }
        v[j] = x;
    }
}

u32 c_pass(void) {
    /* All three are reset together, since the pool is reused from its start and old links would
       point into new nodes. */
    used = 0; root = 0; list = 0;
    for (int i = 0; i < 1500; i++) root = insert(root, 0, rnd() % 4096);
    u32 sum = walk(root, 0);
    for (int i = 0; i < 1500; i++) { struct node *n = find(root, rnd() % 4096); if (n) sum += n->count; }
    int k = 0;
    for (struct node *n = minimum(root); n; n = successor(n)) { PTRS[k++] = n; sum = sum * 7 + n->key; }
    for (int i = 0; i < k; i += 4) list_insert(PTRS[i]);
    for (struct node *n = list; n; n = n->next) sum = (sum << 1 | sum >> 31) ^ n->key;
    sort(PTRS, k, by_tag);
    /* The odd weight makes the sum depend on the order by_tag produced. */
    for (int i = 0; i < k; i++) sum += PTRS[i]->key * (i | 1);
    sort(PTRS, k, by_key);
    sum ^= PTRS[k / 3]->key;
    return sum;
}
