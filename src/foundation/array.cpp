#include "foundation/array.h"
