#include "driver/cmdparse.h"
