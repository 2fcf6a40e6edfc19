/*
 * Builds the editor's firmware check, passing every argument unchanged to the UpdateDevice
 * constructor.
 */
#include "UpdateOrRepair.h"

UpdateOrRepair::UpdateOrRepair (int requiredVersionToUse, int secondNumberToUse, TCPIP* tcpipToUse,
                                GlobalData* globalDataToUse, DeviceDefinition* definitionToUse)
    : UpdateDevice (requiredVersionToUse, secondNumberToUse, tcpipToUse, globalDataToUse, definitionToUse)
{
}
