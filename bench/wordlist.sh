# Builtin loop over a word list: a for loop over 20,000 words with a case
# and a test on each.
w="alpha beta gamma delta epsilon zeta eta theta iota kappa"
h="$w $w $w $w $w $w $w $w $w $w"
k="$h $h $h $h $h $h $h $h $h $h"
t="$k $k $k $k $k $k $k $k $k $k"
v="$t $t"
n=0
m=none
for x in $v; do
 case $x in
 a*) n=$x ;;
 *a) ;;
 esac
 [ "$x" = kappa ] && m=$x
done
echo "$n $m"
