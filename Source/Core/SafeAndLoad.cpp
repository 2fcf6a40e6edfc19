#include "SafeAndLoad.h"

#include "Core/Conversions.h"
#include "Core/DeviceDefinition.h"
#include "Core/GlobalData.h"
#include "Core/Log.h"
#include "Core/SettingsText.h"
#include "Core/UnitProtocol.h"
#include "Platform/FileReading.h"
#include "Platform/FileWriting.h"
#include "Platform/SystemPaths.h"

#include <cmath>

namespace
{
constexpr const char* sourceFile = "LoadFiles";

constexpr float largestGuiScale = 5.0f;
constexpr int largestKnobResolution = 1000;

struct Failure
{
    int logCode;
    int result;
};

struct LevelFailures
{
    Failure noAccess;
    Failure notCreated;
};

// Maker, product and instance folder, as seen by the readers and by SafeFiles.
constexpr LevelFailures readerFailures[] = { { { 101, -1 }, { 103, -3 } },
                                             { { 102, -2 }, { 104, -4 } },
                                             { { 112, -2 }, { 115, -5 } } };

constexpr LevelFailures writerFailures[] = { { { 111, -1 }, { 114, -4 } },
                                             { { 112, -2 }, { 115, -5 } },
                                             { { 112, -2 }, { 115, -5 } } };

const char* const makerNoAccess =
    "Keine Zugriffsrechte für das Erstellen des Firmen Ordners im APPData Ordner";
const char* const makerNotCreated = "Fehler beim Erstellen des Firmen Ordners im APPData Ordner";
const char* const makerNotCreatedByWriter = "Fehler beim Erstellen des Firmen Ordners im APPData Ordern";
const char* const productNoAccess =
    "Keine Zugriffsrechte für das Erstellen des Geräte Ordners im APPData Ordner";
const char* const productNotCreated = "Fehler beim Erstellen des Geräte Ordners im APPData Ordner";

// Reads through one open descriptor (a file renamed over this one meanwhile cannot mix into
// what is read), and only a regular file: anything else at the path counts as missing.
std::string readWholeFile (const juce::File& file)
{
    return FileReading::readRegularFile (file.getFullPathName().toStdString()).value_or (std::string());
}

// Each writer fills a file of its own and renames it over the target: readers and other
// writers (threads, or instances sharing the folder) only ever see one whole version.
void replaceFileWhole (const juce::File& target, const std::string& text)
{
    FileWriting::replaceWhole (target.getFullPathName().toStdString(), text);
}

} // namespace

//==============================================================================
SafeAndLoad::SafeAndLoad (GlobalData* globalDataToUse, DeviceDefinition* definitionToUse)
    : definition (definitionToUse),
      globalData (globalDataToUse)
{
}

int SafeAndLoad::prepareInstanceFolder (Caller caller, juce::File& folder) const
{
    folder = juce::File();

    const auto appData = SystemPaths::getLocalAppDataFolder();

    if (appData == juce::File())
        return 1;

    const bool master = globalData->isMaster != 0;

    // An instance keeps the folder of its own number whatever its role: a slave that took
    // over as master goes on with its own unit, not the departed master's.
    const int number = globalData->slaveNumber.load();
    const auto slave = IntToString (master && number < 1 ? 1 : number);
    const auto tag = definition->getLogTag();

    const juce::File levels[] = {
        appData.getChildFile (juce::String (definition->getCompany())),
        appData.getChildFile (juce::String (definition->getCompany())).getChildFile (juce::String (tag)),
        appData.getChildFile (juce::String (definition->getCompany()))
            .getChildFile (juce::String (tag))
            .getChildFile (juce::String (slave)),
    };

    const auto& failures = caller == Caller::reader ? readerFailures : writerFailures;

    const juce::String noAccessMessages[] = {
        juce::String::fromUTF8 (makerNoAccess),
        juce::String::fromUTF8 (productNoAccess),
        master ? juce::String::fromUTF8 (productNoAccess)
               : "No Access rights to create the Slave Number : " + juce::String (slave) + "folder",
    };

    const juce::String notCreatedMessages[] = {
        juce::String::fromUTF8 (caller == Caller::reader ? makerNotCreated : makerNotCreatedByWriter),
        juce::String::fromUTF8 (productNotCreated),
        master ? juce::String::fromUTF8 (productNotCreated)
               : "Error on create the Slave Number : " + juce::String (slave) + "folder",
    };

    for (size_t level = 0; level < std::size (levels); ++level)
    {
        if (levels[level].isDirectory())
            continue;

        // For a missing folder this asks the nearest existing parent.
        const bool mayWrite = levels[level].hasWriteAccess();
        const bool created = levels[level].createDirectory().wasOk();

        // Another thread or instance may create the same folder at the same moment (which
        // fails this create, or even the access check): a folder that is there afterwards is
        // what was asked for.
        if (levels[level].isDirectory())
            continue;

        if (! mayWrite)
        {
            Log (failures[level].noAccess.logCode, noAccessMessages[level], sourceFile, __LINE__, tag);
            return failures[level].noAccess.result;
        }

        if (! created)
        {
            Log (failures[level].notCreated.logCode, notCreatedMessages[level], sourceFile, __LINE__, tag);
            return failures[level].notCreated.result;
        }
    }

    folder = levels[std::size (levels) - 1];
    return 1;
}

//==============================================================================
int SafeAndLoad::LoadFiles()
{
    juce::File folder;
    const int result = prepareInstanceFolder (Caller::reader, folder);

    if (result != 1 || folder == juce::File())
        return result;

    const auto address = SettingsText::addressFromFile (readWholeFile (folder.getChildFile ("IP.txt")));

    if (address.empty())
        return 0;

    globalData->SetIP (address);
    return 1;
}

int SafeAndLoad::SafeFiles (const std::string& name, const std::string& content)
{
    juce::File folder;
    const int result = prepareInstanceFolder (Caller::writer, folder);

    if (result != 1 || folder == juce::File())
        return result;

    replaceFileWhole (folder.getChildFile (juce::String (name + ".txt")), SettingsText::withCrLf (content));
    return 1;
}

int SafeAndLoad::LoadLorventGuiSettings()
{
    juce::File folder;
    const int result = prepareInstanceFolder (Caller::reader, folder);

    if (result != 1 || folder == juce::File())
        return result;

    const auto text = readWholeFile (folder.getChildFile ("GuiSettings.txt"));

    if (text.empty())
        return 1;

    const auto values = SettingsText::guiSettingsValues (text);

    const auto scale = StringToFloat (values[0]);

    if (scale.has_value() && std::isfinite (*scale) && *scale >= 0.0f && *scale <= largestGuiScale)
        globalData->guiScale = *scale + 0.0f; // no "-0" in the file

    const int resolution = StringToInt (values[1]);

    if (resolution >= 0 && resolution <= largestKnobResolution)
        globalData->knobResolution = (float) resolution;

    // A serial that could break the file's lines is treated like one that could not be read.
    if (UnitProtocol::isPlainSerial (values[2]))
        globalData->storeSerial (values[2]);
    globalData->zeroPreset = values[4] == "0" ? 0 : 1;

    // SetFps refuses 0 (also what a text without a number reads as) and absurd rates.
    if (! values[3].empty())
        globalData->SetFps (StringToInt (values[3]));

    globalData->knobResolutionChanged = 1;

    // One save with every loaded value, the frame rate included.
    globalData->SaveGuiSettings();
    return 1;
}
