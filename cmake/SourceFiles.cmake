# One list of our own sources, in their layers from the bottom up: each folder uses only the
# folders above it in this list (createEditor reaching up into Editor is the one exception).
set(VELMORA_LAYERS Platform Core Network Controls Plugin Editor)

set(VELMORA_SOURCES)
foreach(layer ${VELMORA_LAYERS})
    file(GLOB layer_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Source/${layer}/*.cpp)
    list(APPEND VELMORA_SOURCES ${layer_sources})
endforeach()

file(GLOB VELMORA_RESOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/Resources/*.png
    ${CMAKE_SOURCE_DIR}/Resources/*.jpg)

# A regenerated picture must reach the plug-in even when no file name changed.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELMORA_RESOURCES})

juce_add_binary_data(VelmoraImages
    HEADER_NAME VelmoraImages.h
    NAMESPACE VelmoraImages
    SOURCES ${VELMORA_RESOURCES})

# The build's web settings, as a header of their own so that changing them rebuilds one file.
configure_file(${CMAKE_SOURCE_DIR}/cmake/WebSettings.h.in ${CMAKE_BINARY_DIR}/generated/WebSettings.h @ONLY)

set(VELMORA_INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/Source ${CMAKE_BINARY_DIR}/generated)

# JUCE settings shared by the plug-ins and the tests, one line each.
set(VELMORA_JUCE_DEFINITIONS
    JUCE_DISPLAY_SPLASH_SCREEN=0        # GPL-3.0-or-later build
    JUCE_WEB_BROWSER=0                  # no embedded browser
    JUCE_USE_CURL=0                     # the unit speaks plain HTTP over our own sockets
    JUCE_USE_FLAC=0                     # Debian's JUCE ships without its FLAC copy
    JUCE_USE_OGGVORBIS=0                # ... and without its Ogg Vorbis copy
    JUCE_STRICT_REFCOUNTEDPOINTER=1)
