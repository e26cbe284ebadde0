#include "colour/colormap.h"
