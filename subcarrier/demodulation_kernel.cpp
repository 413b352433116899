#include "subcarrier/demodulation_kernel.h"
