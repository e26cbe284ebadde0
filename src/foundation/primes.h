// Prime numbers for hash-table growth.
#pragma once

#include "foundation/utils.h"

// TRUE when n is prime (FALSE for every n below 2).
BOOLEAN_T isPrime(int n);
// The smallest odd prime that is at least n (3 for every n up to 3). Never
// overflows: the int range ends on a prime.
int nextPrime(int n);
