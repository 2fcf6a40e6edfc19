#include "UpdateOrRepair.h"

UpdateOrRepair::UpdateOrRepair (int requiredVersion, int secondNumber, TCPIP* tcpip, GlobalData* globalData,
                                DeviceDefinition* definition)
    : UpdateDevice (requiredVersion, secondNumber, tcpip, globalData, definition)
{
}
