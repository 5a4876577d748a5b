# bash completion for vorandel: the switch first, then a file name (only *.vorandel files,
# and folders to reach them, after -decrypt), then -init after -crypt FILE.
_vorandel() {
    local current=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    case $COMP_CWORD in
        1)
            mapfile -t COMPREPLY < <(compgen -W '-crypt -decrypt --help --version' -- "$current")
            ;;
        2)
            case ${COMP_WORDS[1]} in
                -crypt)
                    compopt -o filenames 2> /dev/null
                    mapfile -t COMPREPLY < <(compgen -f -- "$current")
                    ;;
                -decrypt)
                    compopt -o filenames 2> /dev/null
                    mapfile -t COMPREPLY < <(
                        compgen -f -X '!*.vorandel' -- "$current"
                        compgen -d -- "$current"
                    )
                    ;;
            esac
            ;;
        3)
            if [ "${COMP_WORDS[1]}" = -crypt ]; then
                mapfile -t COMPREPLY < <(compgen -W '-init' -- "$current")
            fi
            ;;
    esac
}
complete -F _vorandel vorandel vorandel.exe
