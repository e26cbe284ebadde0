#include "foundation/primes.h"

#include <climits>

BOOLEAN_T isPrime(int n) {
  if (n == 2 || n == 3) return TRUE;
  if (n < 2 || n % 2 == 0) return FALSE;
  // 64-bit square: d * d would overflow int for n near INT_MAX.
  for (long long d = 3; d * d <= n; d += 2) {
    if (n % d == 0) return FALSE;
  }
  return TRUE;
}

int nextPrime(int n) {
  if (n <= 3) return 3;
  if (n % 2 == 0) n++;
  // INT_MAX (2^31 - 1) is prime, so the climb stops at or before it.
  while (!isPrime(n)) n += 2;
  return n;
}
