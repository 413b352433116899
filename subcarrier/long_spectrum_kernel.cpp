#include "subcarrier/long_spectrum_kernel.h"
