#include "image/matrixinfo.h"
