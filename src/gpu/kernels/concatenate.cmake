# cmake -DOUTPUT=file -DPARTS="a;b;c" -P concatenate.cmake
# Joins the kernel parts into one self-contained text (NVRTC compiles it without headers).
file(WRITE ${OUTPUT}.tmp "")
foreach(part ${PARTS})
  file(READ ${part} text)
  file(APPEND ${OUTPUT}.tmp "${text}")
endforeach()
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
