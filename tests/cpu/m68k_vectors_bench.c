/* CPU-bound 68000 program for the recompiler benchmark: fills 256 KB with a
 * xorshift sequence, heap-sorts it, checksums the sorted words and reports
 * each round's sum at 0xF00000; every round is the same, forever. Built with
 * gcc for a bare 68000: no multiply or divide, so no library calls.
 * Owner: 68000 translator tests. */
#define REPORT_HI (*(volatile unsigned short *)0xF00000)
#define REPORT_LO (*(volatile unsigned short *)0xF00002)
#define COUNT 65536

static unsigned long data[COUNT];

static void sift_down(unsigned long *a, unsigned long root, unsigned long end)
{
	unsigned long value = a[root];
	for (;;) {
		unsigned long child = (root << 1) + 1;
		if (child > end) {
			break;
		}
		if (child < end && a[child] < a[child + 1]) {
			child++;
		}
		if (value >= a[child]) {
			break;
		}
		a[root] = a[child];
		root = child;
	}
	a[root] = value;
}

static void heap_sort(unsigned long *a, unsigned long n)
{
	for (unsigned long start = (n - 2) >> 1;; start--) {
		sift_down(a, start, n - 1);
		if (!start) {
			break;
		}
	}
	for (unsigned long end = n - 1; end > 0; end--) {
		unsigned long t = a[end];
		a[end] = a[0];
		a[0] = t;
		sift_down(a, 0, end - 1);
	}
}

void bench_main(void) __attribute__((noreturn, section(".text.start")));
void bench_main(void)
{
	for (;;) {
		unsigned long seed = 2463534242u;
		for (unsigned long i = 0; i < COUNT; i++) {
			seed ^= seed << 13;
			seed ^= seed >> 17;
			seed ^= seed << 5;
			data[i] = seed;
		}
		heap_sort(data, COUNT);
		unsigned long sum = 0;
		for (unsigned long i = 0; i < COUNT; i++) {
			sum = ((sum << 1) | (sum >> 31)) ^ data[i];
		}
		REPORT_HI = (unsigned short)(sum >> 16);
		REPORT_LO = (unsigned short)sum;
	}
}

/* Reset vectors: supervisor stack at the top of the 1 MB RAM, then the entry. */
__attribute__((section(".vectors"), used)) static void (*const vectors[2])(void) = {
	(void (*)(void))0x100000, bench_main,
};
