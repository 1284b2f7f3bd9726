# Embeds files as constexpr byte arrays in one generated source, with a lookup by file name.
# Included: softphone_embed_resources(<target> <header include> <namespace> <files...>) adds the source to the target.
# Run with -P (OUTPUT, HEADER, NAMESPACE, FILES joined by "|"): writes that source.

if(CMAKE_SCRIPT_MODE_FILE)
    string(REPLACE "|" ";" FILES "${FILES}")
    set(arrays "")
    set(entries "")
    set(index 0)
    foreach(path IN LISTS FILES)
        get_filename_component(name "${path}" NAME)
        file(READ "${path}" bytes HEX)
        string(LENGTH "${bytes}" digits)
        math(EXPR size "${digits} / 2")
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
        string(APPEND arrays "constexpr unsigned char resource${index}[] = {\n    ${bytes}0x00};\n")
        string(APPEND entries "    {\"${name}\", resource${index}, ${size}},\n")
        math(EXPR index "${index} + 1")
    endforeach()
    file(WRITE "${OUTPUT}.new"
        "// Generated from the embedded resources at build time.\n"
        "#include \"${HEADER}\"\n\n"
        "#include <cstdint>\n\n"
        "namespace ${NAMESPACE}\n{\nnamespace\n{\n"
        "${arrays}\n"
        "struct Resource\n{\n    const char* name;\n    const unsigned char* bytes;\n    int32_t size;\n};\n\n"
        "constexpr Resource resources[] = {\n${entries}};\n} // namespace\n\n"
        "qor::array_const_ref<char> embedded(qor::array_const_ref<char> name) noexcept\n{\n"
        "    for (const Resource& resource : resources) {\n"
        "        if (name == qor::array_const_ref<char>(resource.name))\n"
        "            return qor::array_const_ref<char>(reinterpret_cast<const char*>(resource.bytes), resource.size);\n"
        "    }\n"
        "    return {};\n}\n} // namespace ${NAMESPACE}\n")
    file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
    file(REMOVE "${OUTPUT}.new")
    return()
endif()

set(SOFTPHONE_EMBED_RESOURCES_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(softphone_embed_resources target header namespace)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}_resources.cpp")
    # A list would split the argument: the script splits it again.
    string(REPLACE ";" "|" files "${ARGN}")
    add_custom_command(
        OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${output}" "-DHEADER=${header}" "-DNAMESPACE=${namespace}"
                "-DFILES=${files}" -P "${SOFTPHONE_EMBED_RESOURCES_SCRIPT}"
        DEPENDS ${ARGN} "${SOFTPHONE_EMBED_RESOURCES_SCRIPT}"
        COMMENT "Embedding the resources of ${target}"
        VERBATIM)
    target_sources(${target} PRIVATE "${output}")
endfunction()
