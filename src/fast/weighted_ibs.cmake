# Fast-path sources of this kernel: target_sources(talvo_core PRIVATE ...)
