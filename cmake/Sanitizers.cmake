if(QUARRIX_SANITIZE AND QUARRIX_TSAN)
  message(FATAL_ERROR "QUARRIX_SANITIZE and QUARRIX_TSAN cannot be combined")
endif()
if(QUARRIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUARRIX_TSAN)
  # libstdc++ and asio use atomic_thread_fence, which g++ 12 warns about under TSan.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()
if(QUARRIX_FUZZ)
  # Everything is instrumented for coverage and checked by ASan and UBSan; the fuzz
  # targets link libFuzzer's driver. clang 14 cannot emit the function-type check for
  # coroutines ("Cannot represent a difference across sections"), so that one check is off.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
