#include "foundation/hash.h"
