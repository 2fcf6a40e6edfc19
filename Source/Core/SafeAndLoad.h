#pragma once

#include <juce_core/juce_core.h>

#include <sstream>
#include <string>

class DeviceDefinition;
class GlobalData;

/** The two small text files of one plug-in instance, kept in a folder of its own:
    <local application data>/<company>/<log tag>/<n>/, where n is the instance's number
    (GlobalData::slaveNumber; "1" for a master that has none), whatever its role.

    "IP.txt" holds the address of the unit the instance uses; "GuiSettings.txt" the user
    interface settings and the unit's serial, six "Key = value;" lines. Every operation first
    makes sure the instance folder exists. Files are written as CR LF text and replaced whole
    (a temporary file in the same folder, then renamed over the old one), so a reader or a
    second writer, also in another instance sharing the folder, only ever sees one complete
    version. Nothing is cached between calls.

    Holds borrowed pointers only; cheap to create for a single call. The operations run on the
    calling thread, whichever it is.

    Results: 1 for success, also when the application-data folder cannot be determined
    (nothing is then read or written); 0 from LoadFiles when there is no usable "IP.txt";
    negative folder codes when a folder level has no write access or cannot be created
    (each with a log line under the product's tag).
*/
class SafeAndLoad
{
public:
    /** Both pointers are borrowed and must outlive this object. */
    SafeAndLoad (GlobalData* globalDataToUse, DeviceDefinition* definitionToUse);

    /** Reads "IP.txt" whole as text (a byte-order mark dropped, UTF-16 decoded), without
        trimming, and stores it with GlobalData::SetIP.
        @returns 1 when an address was stored; 0 when the file is missing, is a folder or holds
                 no text; -1 to -5 for folder errors.
    */
    int LoadFiles();

    /** Writes <name>.txt in the instance folder, replacing it whole; each "\n" of the content
        becomes CR LF. A file that cannot be written is not reported.
        @returns 1, or -1 to -5 for folder errors.
    */
    int SafeFiles (const std::string& name, const std::string& content);
    int SafeFiles (const std::string& name, const std::ostringstream& stream)
    {
        return SafeFiles (name, stream.str());
    }
    int SafeFiles (const std::string& name, const std::stringstream& stream)
    {
        return SafeFiles (name, stream.str());
    }

    /** Reads "GuiSettings.txt" into GlobalData: by position, the first five values are Size,
        Knob Resolution, Serial, FPS and ZeroPreset. A value out of range or not a number
        keeps the setting it would replace (Size 0 to 5, Knob Resolution 0 to 1000, FPS 1 to
        1000). An FPS that is taken raises fpsChanged; knobResolutionChanged is always raised.
        When the file had content, it is then saved once with the values now held.
        @returns 1 (also for a missing or empty file), or -1 to -5 for folder errors.
    */
    int LoadLorventGuiSettings();

private:
    enum class Caller
    {
        reader,
        writer
    };

    /** Makes sure the instance folder exists.
        @returns 1 with the folder, 1 with juce::File() when there is no application-data
                 folder, or the caller's negative code after logging the failure.
    */
    int prepareInstanceFolder (Caller caller, juce::File& folder) const;

    DeviceDefinition* definition;
    GlobalData* globalData;
};
