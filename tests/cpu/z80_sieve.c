// A sieve of Eratosthenes for the Z80 recompiler, built with sdcc: the prime
// count below 2048 (309) at 0xF000 and a round counter at 0xF002, forever.
// Component: z80 tests and benchmark.
#define N 2048
static unsigned char flags[N];
#define RESULT (*(volatile unsigned int *)0xF000)
#define ROUNDS (*(volatile unsigned int *)0xF002)
void main(void)
{
	for (;;) {
		unsigned int count = 0;
		for (unsigned int i = 0; i < N; i++) {
			flags[i] = 1;
		}
		for (unsigned int i = 2; i < N; i++) {
			if (flags[i]) {
				count++;
				for (unsigned int j = i + i; j < N; j += i) {
					flags[j] = 0;
				}
			}
		}
		RESULT = count;
		ROUNDS++;
	}
}
