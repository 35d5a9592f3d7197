# bash completion for rashost(1): its commands, its options, the values of
# --format, --encoding, --compression, --tiff-compression and --pad, directories for -o, shared objects for --filter and
# Sun raster files for the rest.  Installed as
# /usr/share/bash-completion/completions/rashost.

_rashost()
{
    local cur prev words cword
    _init_completion -s || return

    local commands='convert info trace'
    local options='--format --encoding --compression --tiff-compression --fit --verify -o --output-dir -j --jobs --json --pad --alpha
        --stop-every --filter --files-from -0 --null --tree --update --force --report
        --version --help'

    case $prev in
        --format)
            COMPREPLY=($(compgen -W 'png tiff tif pbm pgm ppm pnm pam ras' -- "$cur"))
            return
            ;;
        --encoding)
            COMPREPLY=($(compgen -W 'portable rle raw' -- "$cur"))
            return
            ;;
        --pad)
            COMPREPLY=($(compgen -W 'first last auto' -- "$cur"))
            return
            ;;
        --tiff-compression)
            COMPREPLY=($(compgen -W 'none lzw deflate' -- "$cur"))
            return
            ;;
        --compression)
            COMPREPLY=($(compgen -W 'auto max 0 1 2 3 4 5 6 7 8 9' -- "$cur"))
            return
            ;;
        -o | --output-dir | --tree)
            _filedir -d
            return
            ;;
        --files-from | --report)
            _filedir
            return
            ;;
        --filter)
            _filedir so
            return
            ;;
        -j | --jobs | --stop-every | --fit)
            return
            ;;
    esac

    # The command is the first word that is neither an option nor the value
    # of one.
    local i command=''
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --format | --encoding | --compression | --tiff-compression | --fit | -o | --output-dir | -j | --jobs | --pad | \
                --stop-every | --filter | \
                --files-from | --tree | --report)
                ((i++))
                ;;
            -*) ;;
            *)
                command=${words[i]}
                break
                ;;
        esac
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi
    # convert IN.ras OUT: the output may be any name; the inputs are Sun
    # raster files under the extensions they go by, and the pictures that
    # convert writes as Sun raster.
    _filedir '@(ras|sun|rs|im1|im8|im24|im32|RAS|SUN|RS|png|PNG|pbm|pgm|ppm|pnm|pam)'
} &&
    complete -F _rashost rashost
