#include "subcarrier/sampling_change_kernel.h"
