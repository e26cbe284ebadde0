#include "colour/colordiscrete.h"
