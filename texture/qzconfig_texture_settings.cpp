// The texture-settings record is fully declared in its header; this unit
// makes sure its descriptor is built during static initialisation of the
// module even when no other unit of the program includes the header.
#include "texture/qzconfig_texture_settings.h"
