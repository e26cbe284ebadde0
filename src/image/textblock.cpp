#include "image/textblock.h"
