#include "image/colorscalebar.h"
