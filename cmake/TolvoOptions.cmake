# Warning flags shared by every target of the project.
function(tolvo_target_options target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
  if(TOLVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
