# bash completion for tav-cli
_tav_cli() {
    local cur prev words cword
    _init_completion || return

    local commands="image info write station ports cable pack access-code"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            image|info|write|station|ports|cable|pack|access-code) command=${words[i]}; break ;;
        esac
    done

    case $prev in
        --mode)
            COMPREPLY=($(compgen -W "normal manufacturing dump shipping" -- "$cur")); return ;;
        --baud)
            COMPREPLY=($(compgen -W "38400 115200 230400" -- "$cur")); return ;;
        --cable)
            COMPREPLY=($(compgen -W "lc20 lc40 lc40s lc60" -- "$cur")); return ;;
        --port)
            local labels
            labels=$(tav-cli ports 2>/dev/null | cut -f1 | cut -d' ' -f1 | grep '^COM')
            COMPREPLY=($(compgen -W "$labels" -- "$cur"))
            [[ $cur == /* ]] && COMPREPLY+=($(compgen -f -- "$cur"))
            return ;;
        --rounds|--ce-start|--product-name|--firm-version|--file-name|--chip-name|--product-code|\
        --product-address|--other1|--other2|--seed)
            return ;;
        --hex)
            _filedir hex; return ;;
        --blocks|--out|--debug-log|--log|--ce-data|--file)
            _filedir; return ;;
    esac

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local options=""
    case $command in
        image) options="--blocks" ;;
        info) options="--mode --json" ;;
        write) options="--port --baud --cable --mode --yes --access-code-stdin --debug-log --log --json --quiet" ;;
        station) options="--port --rounds --log --baud --cable --mode --yes --access-code-stdin --debug-log --json --quiet" ;;
        ports) options="--mode --details --json" ;;
        cable) options="--port --cable --json" ;;
        pack) options="--hex --out --product-name --firm-version --file-name --chip-name --product-code
                       --product-address --other1 --other2 --ce-start --ce-data --seed" ;;
        access-code)
            if [[ " ${words[*]} " != *" set "* ]]; then
                COMPREPLY=($(compgen -W "set" -- "$cur"))
            elif [[ $prev == set ]]; then
                COMPREPLY=($(compgen -W "manufacturing dump" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "--stdin --file --help" -- "$cur"))
            fi
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
    else
        case $command in
            image|info|write|station) _filedir '@(tav|TAV|hex|HEX)' ;;
        esac
    fi
} &&
    complete -F _tav_cli tav-cli
