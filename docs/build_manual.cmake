# Builds the user manual: Markdown -> groff ms (pandoc) -> PDF (groff's PDF device).
# cmake -DSOURCE=manual.md -DOUTPUT=help.pdf -DPANDOC=... -DGROFF=... -P build_manual.cmake
get_filename_component(work ${OUTPUT} DIRECTORY)
set(ms ${work}/manual.ms)
execute_process(COMMAND ${PANDOC} --standalone --to ms --output ${ms} ${SOURCE}
  RESULT_VARIABLE status ERROR_VARIABLE messages)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pandoc failed on ${SOURCE}: ${messages}")
endif()
# -t: tables, -k: UTF-8 input, -mpdfmark: links and outline entries.
execute_process(COMMAND ${GROFF} -ms -t -k -mpdfmark -Tpdf ${ms}
  OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE status ERROR_VARIABLE messages)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff failed on ${ms}: ${messages}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
