#include "image/addextras.h"
