#include "subcarrier/spacing_search_kernel.h"
