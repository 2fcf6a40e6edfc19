#pragma once

#include "Core/DeviceDefinition.h"

/** The definition of this product: nine knobs on an 800 x 145 panel, the "Velmora" folders
    and log tag, the device-type word "VELMORA" and plug-in version 1_6_8.
    Built by the processor once per instance; read-only afterwards.
*/
class VelmoraDefinition : public DeviceDefinition
{
public:
    /** Applies the generic defaults, then this product's values. */
    VelmoraDefinition();
};
