#include "foundation/primes.h"
