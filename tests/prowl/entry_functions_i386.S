/* The 32-bit x86 twins of entry_functions.S, for the i686 build.  Each
   function takes its int argument in %ecx (fastcall: the C side declares
   them so, with these undecorated names) and returns an int in %eax.  With
   the argument in a register, as in the Windows x64 set, every entry has
   the same instructions at the same offsets as its x86-64 twin, so the
   tests' tables of offsets hold for both builds.  What 32-bit code changes:
   memory is addressed absolutely (no RIP-relative form), the "jump if the
   count register is zero" is jecxz, and the hot-patch entry of 32-bit
   Windows' own DLLs is "8B FF" (mov edi, edi). */

        .text

        .globl  entry_memory_load
        .p2align 4
entry_memory_load:                    # mov eax, [value]: A1 abs32
        movl    stored_value, %eax
        ret

        .globl  entry_memory_compare
        .p2align 4
entry_memory_compare:                 # cmp dword [flag], 0: 83 3D abs32 00
        cmpl    $0, stored_flag       # (the address is not the last field)
        je      1f
        movl    $11, %eax
        ret
1:      movl    $12, %eax
        ret

        .globl  entry_short_jump
        .p2align 4
entry_short_jump:                     # jmp short over padding: EB 03 CC CC CC
        jmp     1f
        int3
        int3
        int3
1:      movl    $21, %eax
        ret

        .globl  entry_near_jump
        .p2align 4
entry_near_jump:                      # jmp rel32: E9 rel32
        .byte   0xE9
        .long   far_body - (. + 4)

        .globl  entry_call
        .p2align 4
entry_call:                           # call rel32: E8 rel32
        call    call_helper
        addl    $1, %eax
        ret

        .globl  entry_conditional
        .p2align 4
entry_conditional:                    # test ecx, ecx; jz short: 85 C9 74 xx
        testl   %ecx, %ecx
        jz      1f
        movl    $1, %eax
        ret
1:      movl    $2, %eax
        ret

        .globl  entry_loop
        .p2align 4
entry_loop:                           # a loop inside the first six bytes:
        movl    %ecx, %edx            # 89 CA
1:      .byte   0xFF, 0xCA            # FF CA: dec edx in its two-byte form
                                      # (32-bit code also has 4A), as in x86-64
        jnz     1b                    # 75 FC, back into the copied bytes
        leal    (%ecx,%ecx,2), %eax
        ret

        .globl  entry_jcxz
        .p2align 4
entry_jcxz:                           # jecxz has no 32-bit displacement form: E3 xx
        jecxz   1f
        movl    $1, %eax
1:      ret

        .globl  entry_ret_then_code
        .p2align 4
entry_ret_then_code:                  # a one-byte function with code after it
        ret
        movl    $99, %eax
        ret

        .globl  entry_long_first
        .p2align 4
entry_long_first:                     # mov eax, 61: B8 imm32, five bytes
        movl    $61, %eax
        ret

        .globl  entry_hot_patch
        .p2align 4
        .rept   5
        int3
        .endr
entry_hot_patch:                      # five free bytes, then 66 90
        .byte   0x66, 0x90
        movl    $51, %eax
        ret

        .globl  entry_hot_patch_mov_edi
        .p2align 4
        .rept   5
        nop
        .endr
entry_hot_patch_mov_edi:              # five nops, then 8B FF (mov edi, edi),
        .byte   0x8B, 0xFF            # as 32-bit Windows' exports start (the
                                      # assembler would pick 89 FF)
        movl    $52, %eax
        ret

        .p2align 4
far_body:
        movl    $31, %eax
        ret

        .p2align 4
call_helper:
        movl    $40, %eax
        ret

        .data
        .p2align 2
stored_value:
        .long   42
stored_flag:
        .long   0
