/*
 * Compares a default DeviceDefinition with VelmoraDefinition field by field, checks the product's
 * nine knob names and the fixed offset of each knob's mark, and checks that indices outside the
 * arrays give 0 or an empty string rather than reading past them.
 */
#include "Core/DeviceDefinition.h"
#include "Core/VelmoraDefinition.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

// Bug: the product's values applied before the generic defaults (which then overwrite them),
// or a field the product sets left at its generic value.
TEST (DeviceDefinitionTest, ProductValuesReplaceTheGenericDefaults)
{
    const DeviceDefinition generic;
    const VelmoraDefinition product;

    // Each case pairs one getter with the value expected from the generic object and from the
    // product, so one loop checks both objects for every field.
    const struct
    {
        const char* field;
        // Getters return std::string so numeric fields can be joined into one comparable string,
        // and a mismatch shows the whole group at once.
        std::function<std::string (const DeviceDefinition&)> get;
        const char* genericValue;
        const char* productValue;
    } cases[] = {
        { "deviceType", [] (const DeviceDefinition& d) { return d.getDeviceType(); }, "Lorventhal",
          "VELMORA" },
        { "logTag", [] (const DeviceDefinition& d) { return d.getLogTag(); }, "", "Velmora" },
        { "company", [] (const DeviceDefinition& d) { return d.getCompany(); }, "", "Orsolent" },
        { "version", [] (const DeviceDefinition& d) { return d.getVersion(); }, "", "1_6_8" },
        { "knob 0", [] (const DeviceDefinition& d) { return d.getKnobName (0); }, "Input", "LowBoost" },
        { "knob 8", [] (const DeviceDefinition& d) { return d.getKnobName (8); }, "", "Ratio" },
        { "status 1", [] (const DeviceDefinition& d) { return d.getStatusText (1); },
          "I found more then one Lorventhal", "I found more then one Zirvamond" },
        { "status 3", [] (const DeviceDefinition& d) { return d.getStatusText (3); },
          "Do you have the [IP]adress?", "" },
        { "status 3 bounds",
          [] (const DeviceDefinition& d)
          {
              // Joined as x,y,width,height; for the product's status 3 that gives
              // "350,140,350,50".
              return std::to_string (d.getStatusX (3)) + "," + std::to_string (d.getStatusY (3)) + ","
                     + std::to_string (d.getStatusWidth (3)) + "," + std::to_string (d.getStatusHeight (3));
          },
          "300,0,350,350", "350,140,350,50" },
        { "address fields",
          [] (const DeviceDefinition& d)
          {
              // Each of the four address fields adds "x/y " with a trailing space, which is why
              // both expected strings end in a space.
              std::string xs;
              for (int i = 0; i < 4; ++i)
                  xs += std::to_string (d.getIpFieldX (i)) + "/" + std::to_string (d.getIpFieldY (i)) + " ";
              return xs;
          },
          "0/190 280/190 340/190 400/190 ", "280/120 340/120 400/120 460/120 " },
        { "knob 5 bounds",
          [] (const DeviceDefinition& d)
          { return std::to_string (d.getKnobX (5)) + "," + std::to_string (d.getKnobY (5)); },
          "215,137", "162,74" },
    };

    // The case's field name is streamed with each failure so the failing row can be identified.
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.get (generic), c.genericValue) << c.field;
        EXPECT_EQ (c.get (product), c.productValue) << c.field;
    }
}

// Bug: a knob name "corrected" ("Threshhold" is the product's own spelling), or a knob whose
// red mark does not sit at its bottom-right corner.
TEST (DeviceDefinitionTest, KnobsKeepTheirNamesAndMarks)
{
    // Held through the base pointer, so the product's values must come through DeviceDefinition's
    // own getters.
    const std::unique_ptr<DeviceDefinition> definition = std::make_unique<VelmoraDefinition>();
    const char* names[] = { "LowBoost",   "Low Freq", "High Freq", "High Boost", "Output",
                            "Threshhold", "Attack",   "Release",   "Ratio" };

    ASSERT_EQ (definition->getKnobCount(), 9);

    for (int i = 0; i < definition->getKnobCount(); ++i)
    {
        EXPECT_EQ (definition->getKnobName (i), names[i]) << i;
        // The mark sits 49 right and 58 down from its knob; knob 5 at 162,74 puts its mark at
        // 211,132.
        EXPECT_EQ (definition->getMarkerX (i), definition->getKnobX (i) + 49) << i;
        EXPECT_EQ (definition->getMarkerY (i), definition->getKnobY (i) + 58) << i;
        EXPECT_EQ (definition->getMarkerWidth (i), 8) << i;
        EXPECT_EQ (definition->getMarkerHeight (i), 8) << i;
    }
}

// Bug: a getter reading outside its array for an index a caller got wrong.
TEST (DeviceDefinitionTest, IndicesOutsideTheArraysGiveNothing)
{
    const VelmoraDefinition definition;

    // maxKnobs is the first index past the knob arrays; -1 and 1000 lie far outside on either
    // side.
    for (int i : { -1, DeviceDefinition::maxKnobs, 1000 })
    {
        EXPECT_EQ (definition.getKnobX (i), 0) << i;
        EXPECT_EQ (definition.getKnobName (i), "") << i;
    }

    // Marker, status, button and address-field getters are bounded by maxEntries, which is
    // separate from the knob bound.
    for (int i : { -1, DeviceDefinition::maxEntries, 1000 })
    {
        EXPECT_EQ (definition.getMarkerX (i), 0) << i;
        EXPECT_EQ (definition.getStatusText (i), "") << i;
        EXPECT_EQ (definition.getButtonText (i), "") << i;
        EXPECT_EQ (definition.getIpFieldHeight (i), 0) << i;
    }
}
