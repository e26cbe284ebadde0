#include "image/cellgrid.h"
