/* The build-time configuration, the capability definition and the raw window icon, pulled into
   .rodata as they stand in config/. The paths come from CMake as preprocessor definitions. */
#define PGQ_EMBED(name, path)                                  \
  .globl name##_start; .hidden name##_start;                    \
  .globl name##_end; .hidden name##_end;                        \
  .balign 16;                                                   \
  name##_start: .incbin path; name##_end:

	.section .rodata.pgq_config,"a",@progbits
PGQ_EMBED(pgq_app_config, PGQ_APP_CONFIG_PATH)
PGQ_EMBED(pgq_capability_definition, PGQ_CAPABILITY_PATH)
PGQ_EMBED(pgq_window_icon, PGQ_WINDOW_ICON_PATH)

	.section .note.GNU-stack,"",@progbits
