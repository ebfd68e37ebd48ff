# Sanitizers apply to the whole build so that libraries and tests agree.
if(WENDLE_SANITIZE)
  add_compile_options(-fsanitize=${WENDLE_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${WENDLE_SANITIZE})
endif()
