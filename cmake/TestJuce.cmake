# One JUCE build with test settings, shared by the Tests executable and the tools that host
# the plug-ins, so the modules are compiled once per build folder instead of once per target.
add_library(VelmoraTestJuce STATIC)

target_link_libraries(VelmoraTestJuce
    PRIVATE
        juce::juce_audio_processors
        juce::juce_gui_basics
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags)

target_compile_definitions(VelmoraTestJuce PRIVATE
    ${VELMORA_JUCE_DEFINITIONS}
    JUCE_MODAL_LOOPS_PERMITTED=1        # tests pump the message loop with runDispatchLoopUntil
    JUCE_PLUGINHOST_VST3=1              # tools/host loads the built VST3 ...
    JUCE_PLUGINHOST_VST=1               # ... and the built VST2
    JUCE_STANDALONE_APPLICATION=1)

# Hosting VST2 needs our speaker-arrangement fix in front of FST's headers.
target_include_directories(VelmoraTestJuce BEFORE PRIVATE ${CMAKE_SOURCE_DIR}/tools/host/vst2host)
# FST's headers carry #warning notes for their own authors, which GCC 12 lets no pragma switch
# off; this library holds JUCE's modules only.
target_compile_options(VelmoraTestJuce PRIVATE -Wno-cpp)

# Consumers see the same headers and definitions the modules were built with.
target_include_directories(VelmoraTestJuce INTERFACE
    $<TARGET_PROPERTY:VelmoraTestJuce,INCLUDE_DIRECTORIES>)
target_compile_definitions(VelmoraTestJuce INTERFACE
    $<TARGET_PROPERTY:VelmoraTestJuce,COMPILE_DEFINITIONS>)

# ... and the system libraries behind them, without the modules' sources.
target_link_libraries(VelmoraTestJuce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS z dl pthread rt)
foreach(module juce_core juce_events juce_graphics juce_gui_basics juce_gui_extra
               juce_audio_basics juce_audio_processors)
    if(TARGET juce::pkgconfig_${module}_LINUX_DEPS)
        target_link_libraries(VelmoraTestJuce PUBLIC juce::pkgconfig_${module}_LINUX_DEPS)
    endif()
endforeach()

# The product's own sources, compiled once per build folder and linked by the tests and the
# tools, with the same headers and definitions the plug-ins build them with.
add_library(VelmoraProduct STATIC ${VELMORA_SOURCES})
target_include_directories(VelmoraProduct PUBLIC ${VELMORA_INCLUDE_DIRS})
target_link_libraries(VelmoraProduct PUBLIC VelmoraTestJuce VelmoraImages CURL::libcurl)
