#include "input/rdb-matrix.h"
