# The image producer and the build of the built-in firmware. Included from image/CMakeLists.txt,
# because the generated "DATAARRAY" source must be made in the same folder as telvir_image.
# Sets TELVIR_BUILTIN_SOURCE, TELVIR_FIRMWARE_HEX and TELVIR_FIRMWARE_CRP.
find_program(GPASM gpasm REQUIRED)

add_library(telvir_encipher STATIC "${PROJECT_SOURCE_DIR}/tools/encipher.cpp")
target_link_libraries(telvir_encipher PUBLIC telvir_cipher)

add_executable(telvir-image-producer "${PROJECT_SOURCE_DIR}/tools/image_producer.cpp")
target_link_libraries(telvir-image-producer PRIVATE telvir_encipher)

set(_fw_src "${PROJECT_SOURCE_DIR}/resources/firmware/telvir24.asm")
set(_fw_dir "${CMAKE_BINARY_DIR}/firmware")
set(TELVIR_FIRMWARE_HEX "${_fw_dir}/telvir24.hex" CACHE INTERNAL "")
set(TELVIR_FIRMWARE_CRP "${_fw_dir}/telvir24.crp" CACHE INTERNAL "")
set(TELVIR_BUILTIN_SOURCE "${_fw_dir}/builtin_dataarray.cpp")

add_custom_command(
  OUTPUT "${TELVIR_FIRMWARE_HEX}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${_fw_dir}"
  COMMAND "${GPASM}" -q -a inhx32 -o "${TELVIR_FIRMWARE_HEX}" "${_fw_src}"
  DEPENDS "${_fw_src}"
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  COMMENT "Assembling the built-in firmware with gpasm"
  VERBATIM)

add_custom_command(
  OUTPUT "${TELVIR_FIRMWARE_CRP}" "${TELVIR_BUILTIN_SOURCE}"
  COMMAND telvir-image-producer "${TELVIR_FIRMWARE_HEX}" "${TELVIR_FIRMWARE_CRP}"
          --source "${TELVIR_BUILTIN_SOURCE}"
  DEPENDS telvir-image-producer "${TELVIR_FIRMWARE_HEX}"
  COMMENT "Enciphering the built-in firmware"
  VERBATIM)
