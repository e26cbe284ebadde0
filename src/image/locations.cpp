#include "image/locations.h"
