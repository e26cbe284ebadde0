#include "foundation/string-list.h"
