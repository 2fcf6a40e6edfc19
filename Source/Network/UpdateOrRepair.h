#pragma once

#include "UpdateDevice.h"

/** The firmware check the editor runs: an UpdateDevice that neither updates nor repairs. */
class UpdateOrRepair : public UpdateDevice
{
public:
    UpdateOrRepair (int requiredVersion, int secondNumber, TCPIP* tcpip, GlobalData* globalData,
                    DeviceDefinition* definition);

    int canUpdate() override { return 0; }
    int canRepair() override { return 0; }
};
