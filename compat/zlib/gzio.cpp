// placeholder
#include "zint.hpp"
