; Starts a program with the rights of the signed-in user, never with an administrator's, also
; when Setup itself was started elevated ("Run as administrator", an elevated deployment tool).
;
;   Push "<program>"
;   Push "<arguments>"
;   Call StartAsUser
;
; Not elevated, Setup starts it itself. Elevated, it asks the shell to start it (the desktop's
; folder view, IShellDispatch2::ShellExecute), so the program gets the shell's token, as if it
; had been started from the Start menu; it then also gets the shell's environment. Where there
; is no shell to ask, nothing is started: the program starts again at the next sign-in or from
; the Start menu. It starts in $INSTDIR. Leaves every register as it was.

!define /ifndef TOKEN_QUERY 0x0008
!define /ifndef TOKEN_ELEVATION_CLASS 20
!define /ifndef COINIT_APARTMENTTHREADED 2
!define /ifndef CLSCTX_LOCAL_SERVER 4
!define /ifndef SWC_DESKTOP 8
!define /ifndef SWFO_NEEDDISPATCH 1
!define /ifndef SVGIO_BACKGROUND 0
!define /ifndef VT_BSTR 8
!define CLSID_SHELL_WINDOWS "{9BA05972-F6A8-11CF-A442-00A0C90A8F39}"
!define IID_SHELL_WINDOWS "{85CB6900-4D95-11CF-960C-0080C7F4EE85}"
!define IID_SERVICE_PROVIDER "{6D5140C1-7436-11CE-8034-00AA006009FA}"
!define SID_TOP_LEVEL_BROWSER "{4C96BE40-915C-11CF-99D3-00AA004AE837}"
!define IID_SHELL_BROWSER "{000214E2-0000-0000-C000-000000000046}"
!define IID_DISPATCH "{00020400-0000-0000-C000-000000000046}"
!define IID_SHELL_FOLDER_VIEW_DUAL "{E7A1AF80-4D96-11CF-960C-0080C7F4EE85}"
!define IID_SHELL_DISPATCH2 "{A4C6892C-3BA9-11D2-9DEA-00C04FB16162}"
; Places in the interfaces' method tables (shobjidl.h, exdisp.h, shldisp.h, servprov.h).
!define QUERY_INTERFACE 0
!define RELEASE 2
!define FIND_WINDOW_SW 15
!define QUERY_SERVICE 3
!define QUERY_ACTIVE_SHELL_VIEW 15
!define GET_ITEM_OBJECT 15
!define GET_APPLICATION 7
!define SHELL_EXECUTE 31

; After one step of the walk from the shell's windows to its dispatch object: the object in
; $R2 is released and the step's result ($R4, with the HRESULT in $R3) takes its place; a
; failed step ends the walk.
!macro START_AS_USER_NEXT
  System::Call "$R2->${RELEASE}()"
  ${If} $R3 != 0
  ${AndIf} $R4 != 0
    System::Call "$R4->${RELEASE}()"
  ${EndIf}
  StrCpy $R2 0
  ${If} $R3 != 0
  ${OrIf} $R4 == 0
    Goto shell_unreachable
  ${EndIf}
  StrCpy $R2 $R4
  StrCpy $R4 0
!macroend

Function StartAsUser
  Exch $R1
  Exch
  Exch $R0
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  Push $R8
  Push $R9

  ; A token that cannot be read counts as elevated: the shell's start is right either way.
  StrCpy $R4 1
  System::Call "advapi32::OpenProcessToken(p -1, i ${TOKEN_QUERY}, *p .R2) i .R3"
  ${If} $R3 != 0
    System::Call "advapi32::GetTokenInformation(p R2, i ${TOKEN_ELEVATION_CLASS}, *i .R5, i 4, *i .R6) i .R3"
    ${IfThen} $R3 != 0 ${|} StrCpy $R4 $R5 ${|}
    System::Call "kernel32::CloseHandle(p R2)"
  ${EndIf}
  ${If} $R4 == 0
    Exec '"$R0" $R1'
    Goto done
  ${EndIf}

  ; Sections run on a thread of their own, which has no COM yet.
  System::Call "ole32::CoInitializeEx(p 0, i ${COINIT_APARTMENTTHREADED}) i .R9"
  ; VARIANTs: an empty one, and the arguments and the folder as strings. By value they are
  ; passed as a pointer to a copy (x64 calling convention), so these blocks are the copies.
  System::Call "*(i 0, i 0, p 0, p 0) p .R5"
  System::Call "oleaut32::SysAllocString(w R1) p .R7"
  System::Call "*(i ${VT_BSTR}, i 0, p R7, p 0) p .R6"
  StrCpy $R8 $INSTDIR
  System::Call "oleaut32::SysAllocString(w R8) p .R8"
  System::Call "*(i ${VT_BSTR}, i 0, p R8, p 0) p .R1"
  StrCpy $R4 0

  System::Call "ole32::CoCreateInstance(g '${CLSID_SHELL_WINDOWS}', p 0, i ${CLSCTX_LOCAL_SERVER}, g '${IID_SHELL_WINDOWS}', *p .R2) i .R3"
  ${If} $R3 != 0
    StrCpy $R2 0
    Goto shell_unreachable
  ${EndIf}
  System::Call "$R2->${FIND_WINDOW_SW}(p R5, p R5, i ${SWC_DESKTOP}, *i 0, i ${SWFO_NEEDDISPATCH}, *p .R4) i .R3"
  !insertmacro START_AS_USER_NEXT
  System::Call "$R2->${QUERY_INTERFACE}(g '${IID_SERVICE_PROVIDER}', *p .R4) i .R3"
  !insertmacro START_AS_USER_NEXT
  System::Call "$R2->${QUERY_SERVICE}(g '${SID_TOP_LEVEL_BROWSER}', g '${IID_SHELL_BROWSER}', *p .R4) i .R3"
  !insertmacro START_AS_USER_NEXT
  System::Call "$R2->${QUERY_ACTIVE_SHELL_VIEW}(*p .R4) i .R3"
  !insertmacro START_AS_USER_NEXT
  System::Call "$R2->${GET_ITEM_OBJECT}(i ${SVGIO_BACKGROUND}, g '${IID_DISPATCH}', *p .R4) i .R3"
  !insertmacro START_AS_USER_NEXT
  System::Call "$R2->${QUERY_INTERFACE}(g '${IID_SHELL_FOLDER_VIEW_DUAL}', *p .R4) i .R3"
  !insertmacro START_AS_USER_NEXT
  System::Call "$R2->${GET_APPLICATION}(*p .R4) i .R3"
  !insertmacro START_AS_USER_NEXT
  System::Call "$R2->${QUERY_INTERFACE}(g '${IID_SHELL_DISPATCH2}', *p .R4) i .R3"
  !insertmacro START_AS_USER_NEXT
  System::Call "oleaut32::SysAllocString(w R0) p .R4"
  System::Call "$R2->${SHELL_EXECUTE}(p R4, p R6, p R1, p R5, p R5) i .R3"
  System::Call "oleaut32::SysFreeString(p R4)"
  System::Call "$R2->${RELEASE}()"
  ${If} $R3 == 0
    Goto shell_done
  ${EndIf}

shell_unreachable:
  DetailPrint "Windows' shell did not start $R0; start it from the Start menu."
shell_done:
  System::Call "oleaut32::SysFreeString(p R7)"
  System::Call "oleaut32::SysFreeString(p R8)"
  System::Free $R5
  System::Free $R6
  System::Free $R1
  ; S_OK and S_FALSE both want their CoUninitialize.
  ${If} $R9 == 0
  ${OrIf} $R9 == 1
    System::Call "ole32::CoUninitialize()"
  ${EndIf}

done:
  Pop $R9
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R0
  Pop $R1
FunctionEnd
