#include "foundation/matrix.h"
