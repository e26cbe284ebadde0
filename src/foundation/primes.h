// Prime numbers for hash-table growth.
#pragma once

#include "foundation/utils.h"

BOOLEAN_T isPrime(int n);
// The smallest odd prime that is at least n.
int nextPrime(int n);
