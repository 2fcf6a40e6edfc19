#pragma once

#include <array>
#include <string>

/** The constant description of the product this plug-in controls: knob count, names and
    bounds, the editor's status labels, buttons and address fields, the log tag (which also
    names the product's folders), the device-type word the unit's replies must contain, the
    maker's folder name and the plug-in version.

    This class holds the generic defaults; a product's definition derives from it and sets its
    own values in its constructor. Filled once at construction and only read afterwards, so
    any thread may read it without a lock.

    Array getters take a 0-based index; an index outside the array gives 0 or an empty string.
    Entries that neither the defaults nor the product set read as 0 or empty.
*/
class DeviceDefinition
{
public:
    /** Applies the generic defaults. */
    DeviceDefinition();

    // Virtual only so that a product's definition may be deleted through this type.
    virtual ~DeviceDefinition() = default;

    static constexpr int maxKnobs = 40;
    static constexpr int maxEntries = 20;

    //==============================================================================
    /** Editor panel size at scale 1, in pixels. */
    int getPanelHeight() const noexcept { return panelHeight; }
    int getPanelWidth() const noexcept { return panelWidth; }

    int getKnobCount() const noexcept { return knobCount; }

    /** Bounds of knob i in the editor at scale 1, in pixels. */
    int getKnobX (int i) const noexcept { return entry (knobX, i); }
    int getKnobY (int i) const noexcept { return entry (knobY, i); }
    int getKnobWidth (int i) const noexcept { return entry (knobWidth, i); }
    int getKnobHeight (int i) const noexcept { return entry (knobHeight, i); }
    std::string getKnobName (int i) const { return entry (knobNames, i); }

    /** Bounds of the mark that shows knob i as changed on the unit, at scale 1. */
    int getMarkerX (int i) const noexcept { return entry (markerX, i); }
    int getMarkerY (int i) const noexcept { return entry (markerY, i); }
    int getMarkerWidth (int i) const noexcept { return entry (markerWidth, i); }
    int getMarkerHeight (int i) const noexcept { return entry (markerHeight, i); }

    /** Bounds and text of the editor's status label i (0 to 4), at scale 1. */
    int getStatusX (int i) const noexcept { return entry (statusX, i); }
    int getStatusY (int i) const noexcept { return entry (statusY, i); }
    int getStatusWidth (int i) const noexcept { return entry (statusWidth, i); }
    int getStatusHeight (int i) const noexcept { return entry (statusHeight, i); }
    std::string getStatusText (int i) const { return entry (statusTexts, i); }

    /** Bounds and component name of the editor's text button i (0 and 1), at scale 1. */
    int getButtonX (int i) const noexcept { return entry (buttonX, i); }
    int getButtonY (int i) const noexcept { return entry (buttonY, i); }
    int getButtonWidth (int i) const noexcept { return entry (buttonWidth, i); }
    int getButtonHeight (int i) const noexcept { return entry (buttonHeight, i); }
    std::string getButtonText (int i) const { return entry (buttonTexts, i); }

    /** Bounds of the editor's address-entry field i (one per octet, 0 to 3), at scale 1. */
    int getIpFieldX (int i) const noexcept { return entry (ipFieldX, i); }
    int getIpFieldY (int i) const noexcept { return entry (ipFieldY, i); }
    int getIpFieldWidth (int i) const noexcept { return entry (ipFieldWidth, i); }
    int getIpFieldHeight (int i) const noexcept { return entry (ipFieldHeight, i); }

    /** Tag of most log lines and the product's folder name ("Velmora"). */
    std::string getLogTag() const { return logTag; }

    /** The word a unit's "/dinfo" and discovery replies must contain. */
    std::string getDeviceType() const { return deviceType; }

    /** The maker's folder name in the application data ("Orsolent"). */
    std::string getCompany() const { return company; }

    /** The plug-in version with "_" between its parts ("1_6_8"). */
    std::string getVersion() const { return version; }

protected:
    template <typename T, size_t N>
    static T entry (const std::array<T, N>& values, int i)
    {
        return i >= 0 && (size_t) i < N ? values[(size_t) i] : T {};
    }

    /** Sets knob i's bounds and name (for the constructors). */
    void setKnob (int i, const std::string& name, int x, int y, int width, int height);

    /** Sets status label i's text and bounds (for the constructors). */
    void setStatus (int i, const std::string& text, int x, int y, int width, int height);

    //==============================================================================
    int panelHeight = 0, panelWidth = 0;
    int knobCount = 0;
    std::array<int, maxKnobs> knobX {}, knobY {}, knobWidth {}, knobHeight {};
    std::array<std::string, maxKnobs> knobNames;
    std::array<int, maxEntries> markerX {}, markerY {}, markerWidth {}, markerHeight {};
    std::array<int, maxEntries> statusX {}, statusY {}, statusWidth {}, statusHeight {};
    std::array<std::string, maxEntries> statusTexts;
    std::array<int, maxEntries> buttonX {}, buttonY {}, buttonWidth {}, buttonHeight {};
    std::array<std::string, maxEntries> buttonTexts;
    std::array<int, maxEntries> ipFieldX {}, ipFieldY {}, ipFieldWidth {}, ipFieldHeight {};
    std::string logTag;
    std::string deviceType;
    std::string company;
    std::string version;
};
