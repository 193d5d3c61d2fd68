# tessavar_embed(TARGET SYMBOL FILE): links the bytes of FILE into TARGET as
#   extern "C" const char SYMBOL[];      // the bytes, followed by one zero byte
#   extern "C" const char SYMBOL_end[];  // one past the zero byte
# so the program needs no data files at run time. FILE may be generated at build time.
function(tessavar_embed target symbol file)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S)
  file(WRITE ${asm}.in
    "    .section .rodata\n"
    "    .global ${symbol}\n"
    "    .global ${symbol}_end\n"
    "    .balign 16\n"
    "${symbol}:\n"
    "    .incbin \"${file}\"\n"
    "    .byte 0\n"
    "${symbol}_end:\n"
    "    .section .note.GNU-stack,\"\",@progbits\n")
  configure_file(${asm}.in ${asm} COPYONLY)
  set_source_files_properties(${asm} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${asm})
endfunction()
