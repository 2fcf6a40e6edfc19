juce_add_plugin(Velmora
    PRODUCT_NAME "Velmora"
    COMPANY_NAME "Orsolent"
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Orsl
    PLUGIN_CODE VLMR
    FORMATS VST3 VST
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Fx
    VST2_CATEGORY kPlugCategEffect
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_sources(Velmora PRIVATE ${VELMORA_SOURCES})
target_include_directories(Velmora PRIVATE ${VELMORA_INCLUDE_DIRS})
# The VST3 interfaces, for the component that checks a state before JUCE's client reads it.
target_include_directories(Velmora SYSTEM PRIVATE
    $<TARGET_PROPERTY:juce::juce_vst3_headers,INTERFACE_INCLUDE_DIRECTORIES>)

target_compile_definitions(Velmora PUBLIC
    ${VELMORA_JUCE_DEFINITIONS}
    JUCE_VST3_CAN_REPLACE_VST2=1        # VST2-compatible class IDs and state in the VST3
    JUCE_MODAL_LOOPS_PERMITTED=0        # hosts own the message loop
    FST_DONT_DEPRECATE_UNKNOWN=1)       # FST marks guessed VST2 names deprecated; JUCE uses them

target_link_libraries(Velmora
    PRIVATE
        VelmoraImages
        CURL::libcurl
        juce::juce_audio_processors
        juce::juce_gui_basics
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

if(VELMORA_LTO)
    target_link_libraries(Velmora PUBLIC juce::juce_recommended_lto_flags)
    # The link-time optimiser runs its parts in parallel instead of one after the other.
    target_link_options(Velmora PUBLIC -flto=auto)
    # JUCE's VST3 client, which compiles the VST3 SDK's own sources, is left out of it: GCC 12
    # inlines the SDK's string conversion at link time into a false -Wstringop-overflow, and
    # the client reaches our code only through virtual calls, which it cannot inline anyway.
    set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp
        PROPERTIES COMPILE_OPTIONS -fno-lto)
endif()

# Unresolved symbols fail the link instead of the host's load.
foreach(format_target Velmora_VST3 Velmora_VST)
    target_link_options(${format_target} PRIVATE -Wl,--no-undefined)
endforeach()

# Debian's FST headers, which JUCE's VST2 client includes, carry #warning notes for their own
# authors in every build; GCC 12 lets no pragma switch those off. This target compiles JUCE's
# client sources only, none of ours.
target_compile_options(Velmora_VST PRIVATE -Wno-cpp)

# JUCE calls the Linux VST2 module lib<name>.so; hosts should list it as "Velmora".
set_target_properties(Velmora_VST PROPERTIES PREFIX "")
