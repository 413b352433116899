#include "subcarrier/channel_detection_kernel.h"
