#include "colour/colors.h"
